<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><out><xsl:apply-templates select="catalog/book"/><xsl:apply-templates select="catalog/book" mode="short"/></out></xsl:template>
<xsl:template match="book"><b id="{@id}"><xsl:apply-templates/></b></xsl:template>
<xsl:template match="book[@year &gt; 2000]" priority="2"><new id="{@id}"><xsl:apply-templates select="title"/></new></xsl:template>
<xsl:template match="title"><t><xsl:apply-templates/></t></xsl:template>
<xsl:template match="price"/>
<xsl:template match="book" mode="short"><s><xsl:apply-templates select="author" mode="short"/></s></xsl:template>
</xsl:stylesheet>
