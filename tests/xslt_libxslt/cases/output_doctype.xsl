<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output doctype-public="-//Example//DTD Catalog//EN" doctype-system="catalog.dtd"/>
<xsl:template match="/"><out><xsl:apply-templates select="//author"/></out></xsl:template>
<xsl:template match="author"><a><xsl:apply-templates/></a></xsl:template>
</xsl:stylesheet>
