<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html"/>
<xsl:template match="/"><html><head><title>Books</title></head><body><p>Caf&#xE9;</p><br/><ul><xsl:for-each select="//book"><li><xsl:apply-templates select="title"/></li></xsl:for-each></ul></body></html></xsl:template>
</xsl:stylesheet>
